// A testbench for the simulator dump test of the writer tests
// (tests/writers/simdump_test.cpp): shapes the round-trip testbench lacks.
// A parameterised leaf twice with its ports, time and realtime vars, a
// string held in a reg of range [48:1], a 200-bit bus, a negative integer,
// an event, escaped names (one with brackets in it), a $dumpoff / $dumpon
// stretch (every value x, every real NaN while it lasts), several
// assignments of one signal within one time step and a time scale of 10 ns.
// Icarus Verilog dumps no parameters and gives every net its own code.
`timescale 10ns / 10ns

module leaf #(parameter [3:0] SEED = 4'd5) (input wire [3:0] a, output wire [3:0] y);
  assign y = a ^ SEED;
endmodule

module shapes_tb;
  parameter WIDTH = 200;
  parameter [7:0] MASK = 8'hA5;
  reg [3:0] a = 4'd0;
  wire [3:0] y0, y1;
  reg [WIDTH-1:0] bus;
  reg [8*6:1] text;
  time stamp;
  realtime when;
  real level;
  integer count;
  event tick;
  reg glitch;
  reg \esc.name ;
  wire [3:0] \bus[3] = a;

  leaf #(.SEED(4'd3)) u0 (.a(a), .y(y0));
  leaf u1 (.a(y0), .y(y1));

  initial begin
    $dumpfile("shapes.vcd");
    $dumpvars(0, shapes_tb);
    bus = {WIDTH{1'b0}};
    text = "idle";
    stamp = 0;
    when = 0.0;
    level = -1.5;
    count = -3;
    glitch = 0;
    \esc.name = 1'bz;
    #1 a = 4'b1x0z;
    bus[WIDTH-1] = 1'b1;
    bus[0] = 1'bx;
    text = "run";
    -> tick;
    #1 glitch = 1;
    glitch = 0;
    glitch = 1;
    count = count + 1;
    count = count + 1;
    #1 $dumpoff;
    #2 a = 4'd7;
    bus = {WIDTH/8{8'h5A}};
    level = 2.25e-3;
    #2 $dumpon;
    #1 stamp = $time;
    when = $realtime;
    text = "done!!";
    \esc.name = 1'b1;
    -> tick;
    bus = {WIDTH{1'bz}};
    count = 32'h7fffffff;
    #3 a = 4'hf;
    level = 1.0e30;
    #1 $finish;
  end
endmodule
