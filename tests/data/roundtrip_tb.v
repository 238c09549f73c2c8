// A testbench for the VCD round trip of the writer tests: nested modules, a
// generate loop, a task, a function, a named block, vectors up to 130 bits
// with x and z, an integer, a real, an event and an escaped name.
`timescale 1ns / 10ps

module stage (input wire clk, input wire [7:0] d, output reg [7:0] q);
  always @(posedge clk) q <= d + 8'd1;
endmodule

module core (input wire clk, input wire rst_n, output wire [7:0] out);
  wire [7:0] link [0:2];
  assign link[0] = rst_n ? 8'h10 : 8'hzz;
  genvar i;
  generate
    for (i = 0; i < 2; i = i + 1) begin : pipe
      wire [7:0] tap;
      stage s (.clk(clk), .d(link[i]), .q(tap));
      assign link[i + 1] = tap;
    end
  endgenerate
  assign out = link[2];
endmodule

module tb;
  reg clk = 0;
  reg rst_n = 0;
  wire [7:0] out;
  reg [129:0] wide;
  reg [15:0] half;
  integer count;
  real level;
  event kick;
  wire \a+b = clk ^ rst_n;

  core dut (.clk(clk), .rst_n(rst_n), .out(out));

  function [15:0] twice(input [15:0] v);
    twice = v << 1;
  endfunction

  task bump(input integer n);
    begin : body
      reg [3:0] step;
      step = n[3:0];
      count = count + n;
      half = twice(half) | step;
    end
  endtask

  always #5 clk = ~clk;

  initial begin : main
    reg [2:0] phase;
    $dumpfile("sim.vcd");
    $dumpvars(0, tb);
    count = 0;
    level = 0.25;
    half = 16'h0001;
    phase = 3'bx1z;
    wide = {2'b1x, 64'hDEADBEEF_00FF00FF, 64'h0123456789ABCDEF};
    #12 rst_n = 1;
    repeat (6) begin
      #10 bump(3);
      level = level * 2.5;
      wide = {wide[128:0], wide[129]};
      phase = phase + 1;
      -> kick;
    end
    wide = 130'bz;
    #7 $finish;
  end
endmodule
