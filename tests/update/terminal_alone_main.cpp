// The terminal built without the update program and the tool server: a release made from
// it holds the terminal alone, as a vendor's mistaken terminal-only build would.
#include "main/app.hpp"

int main(int argc, char** argv) { return pos::run(argc, argv); }
