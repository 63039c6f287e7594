# Warning flags shared by every target of the project (linked PRIVATE).
add_library(pos_warnings INTERFACE)
target_compile_options(pos_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual)
if(POS_WERROR)
  target_compile_options(pos_warnings INTERFACE -Werror)
endif()
