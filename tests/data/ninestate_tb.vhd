-- A small VHDL design whose dump holds every state of std_logic: scalars
-- and vectors that take U, X, 0, 1, Z, W, L, H and -, a vector that keeps
-- to 0, 1, X and Z, bits, a bit vector and an integer, in two scopes. The
-- nine-state test (tests/traverse/ninestate_test.cpp) simulates it with GHDL
-- and reads the dump back through qwaxgen and the library.
library ieee;
use ieee.std_logic_1164.all;

entity ninestate_cell is
  port (d : in std_logic_vector(3 downto 0); q : out std_logic; r : out std_logic_vector(1 downto 0));
end entity;

architecture rtl of ninestate_cell is
begin
  q <= d(0) xor d(3);
  r <= d(2 downto 1);
end architecture;

library ieee;
use ieee.std_logic_1164.all;

entity ninestate_tb is
end entity;

architecture sim of ninestate_tb is
  constant states : std_logic_vector(0 to 8) := "UX01ZWLH-";
  constant four : std_logic_vector(0 to 3) := "01XZ";
  signal s : std_logic;
  signal v : std_logic_vector(7 downto 0);
  signal w : std_logic_vector(5 downto 0) := "000000";
  signal b : bit := '0';
  signal bv : bit_vector(2 downto 0) := "000";
  signal n : integer range 0 to 255 := 0;
  signal q : std_logic;
  signal r : std_logic_vector(1 downto 0);
begin
  cell : entity work.ninestate_cell port map (d => v(3 downto 0), q => q, r => r);

  stimulus : process
  begin
    for k in 0 to 60 loop
      wait for 3 ns;
      s <= states(k mod 9);
      for j in v'range loop
        v(j) <= states((k + 2 * j) mod 9);
      end loop;
      if k mod 2 = 0 then
        for j in w'range loop
          w(j) <= four((k / 2 + j) mod 4);
        end loop;
      end if;
      b <= not b;
      if k mod 3 = 0 then
        bv <= bv(1 downto 0) & not bv(2);
      end if;
      n <= (n + 37) mod 256;
    end loop;
    wait;
  end process;
end architecture;
