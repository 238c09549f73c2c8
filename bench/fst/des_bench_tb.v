// Drives the DES core of the example design that Debian's iverilog package
// installs (/usr/share/doc/iverilog/examples/des.v) with a new key and plain
// text every 16 clocks for CYCLES clocks, dumping every signal of the core.
// Compile with -s des_bench_tb so that the example's own testbench is left out.
`timescale 1ns/1ps
module des_bench_tb;
reg clk = 0;
reg [1:64] pt = 0, key = 0;
wire [1:64] ct;
integer i;
integer seed = 15;
des des(pt, key, ct, clk);
initial begin
  $dumpfile(`DUMPFILE);
  $dumpvars(0, des_bench_tb);
  for (i = 0; i < `CYCLES; i = i + 1) begin
    if (i % 16 == 0) begin
      key = {$random(seed), $random(seed)};
      pt  = {$random(seed), $random(seed)};
    end
    #5 clk = 1;
    #5 clk = 0;
  end
  $finish;
end
endmodule
