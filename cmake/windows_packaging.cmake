# What the Windows packaging (scripts/windows-package) reads from a Windows build:
#   version.nsh          the installer's version, the project's own
#   programs.nsh         the file names of the three programs, which the installer
#                        installs and the packaging gathers
#   link-maps/NAME.map   the linker's map of every executable: the archives and object
#                        files that went into it, from which the third-party notices are
#                        derived
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.nsh.in
  ${PROJECT_BINARY_DIR}/version.nsh @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/programs.nsh.in
  ${PROJECT_BINARY_DIR}/programs.nsh @ONLY)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/link-maps)
# The linker runs in the top of the build tree, so the relative path lands there.
add_link_options("LINKER:-Map=link-maps/$<TARGET_PROPERTY:NAME>.map")
