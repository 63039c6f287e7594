#include "main/app.hpp"

namespace pos {

int run(int argc, char** argv) {
  (void)argc, (void)argv;
  return 0;
}

}  // namespace pos
