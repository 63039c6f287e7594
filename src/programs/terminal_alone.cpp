// The terminal linked alone, as it was before the executable also held the update program
// and the tool server. Its link map tells the build which code and data are the
// terminal's, so that the executable lays them out first (terminal_layout.awk), and the
// start-up benchmark and tests measure the executable's terminal against it.
#include "main/app.hpp"

int main(int argc, char** argv) { return pos::run(argc, argv); }
