// One install as the terminal runs it, in a process of its own, so that the updater
// benchmark can read the peak resident memory of a whole install:
//   install_probe URL VERSION SHA256 SIGNATURE_HEX VERIFY_KEY_HEX EXECUTABLE
// installs VERSION from URL over EXECUTABLE and prints the installer's own lines.

#include <string>
#include <utility>

#include "updater/update_installer.hpp"

int main(int argc, char** argv) {
  if (argc != 7) return 2;
  pos::UpdateSettings settings;
  settings.verify_key_hex = argv[5];
  settings.executable_path = argv[6];
  const auto context = pos::create_update_context(std::move(settings));
  pos::run_update(context, pos::UpdateMetadata{argv[2], argv[1], argv[3], false, argv[4]});
  return 0;
}
