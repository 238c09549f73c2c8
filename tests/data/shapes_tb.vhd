-- A VHDL design for the simulator dump test of the writer tests
-- (tests/writers/simdump_test.cpp): a boolean, integers at the ends of their
-- range, a real, std_logic and a 96-bit std_logic_vector in all nine states,
-- an unsigned, in an entity and a block; the last changes come past 2^32 fs.
-- Its enumeration, character, string, record, array and time signals GHDL
-- names in $comment lines only, and it dumps no delta cycles.
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;

entity shapes_vhd_tb is
end entity;

architecture sim of shapes_vhd_tb is
  type state_t is (idle, load, run, done);
  type pair_t is record
    lo : std_logic;
    hi : std_logic_vector(2 downto 0);
  end record;
  type mem_t is array (0 to 1) of std_logic_vector(3 downto 0);
  signal state : state_t := idle;
  signal flag : boolean := false;
  signal ch : character := 'a';
  signal txt : string(1 to 3) := "abc";
  signal i : integer := 0;
  signal neg : integer range -8 to 7 := 0;
  signal r : real := 0.0;
  signal wide : std_logic_vector(95 downto 0) := (others => 'U');
  signal u : unsigned(5 downto 0) := (others => '0');
  signal pair : pair_t := ('0', "000");
  signal mem : mem_t := (others => (others => '0'));
  signal t : time := 0 ns;
  signal s : std_logic := 'U';
begin
  inner : block
    signal echo : std_logic_vector(3 downto 0);
  begin
    echo <= std_logic_vector(u(3 downto 0));
  end block;

  process
  begin
    wait for 5 ns;
    state <= load; flag <= true; ch <= 'Z'; txt <= "xyz";
    i <= 2147483647; neg <= -8; r <= -2.5;
    wide <= (95 => '1', 0 => 'H', others => 'L');
    u <= "101010"; pair <= ('1', "1Z0"); mem(1) <= "01XW"; t <= 5 ns; s <= 'W';
    wait for 5 ns;
    state <= run; i <= -2147483648; neg <= 7; r <= 1.0e-20;
    wide <= (others => '-'); u <= u + 1; s <= '-';
    wait for 0 ns;
    s <= '1'; u <= u + 1;
    wait for 10 ns;
    state <= done; flag <= false; r <= 12345.5; wide <= (others => '0'); s <= 'Z';
    wait for 5 us;
    s <= 'L'; r <= 0.0; i <= 1;
    wait for 1 ns;
    wait;
  end process;
end architecture;
