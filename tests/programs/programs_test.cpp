#include "programs/programs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef POS_TERMINAL_ALONE_PATH
#include <elf.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#endif

#include "test_util.hpp"
#include "updater/version.hpp"

namespace pos {
namespace {

TEST(ProgramsTest, TheFileNameChoosesTheProgram) {
  const struct {
    const char* argv0;
    Program program;
  } cases[] = {
      {"zenthoria-pos", Program::Terminal},
      {"zenthoria-pos-update", Program::UpdateProgram},
      {"zenthoria-pos-mcp", Program::ToolServer},
      {"/opt/pos/zenthoria-pos-mcp", Program::ToolServer},
      {"build\\zenthoria-pos-update", Program::UpdateProgram},
      {"zenthoria-pos-update-old", Program::Terminal},
      {"zenthoria-pos-mcp.sh", Program::Terminal},
      {"my-zenthoria-pos-mcp", Program::Terminal},
      {"zenthoria-pos-mcp/", Program::Terminal},
      {"", Program::Terminal},
#ifdef _WIN32
      {"C:\\Programs\\Zenthoria POS\\ZENTHORIA-POS-MCP.EXE", Program::ToolServer},
      {"zenthoria-pos-update.exe", Program::UpdateProgram},
      {"zenthoria-pos.exe", Program::Terminal},
#else
      {"ZENTHORIA-POS-MCP", Program::Terminal},
      {"zenthoria-pos-update.exe", Program::Terminal},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv0);
    EXPECT_EQ(program_for(c.argv0), c.program);
  }
}

TEST(ProgramsTest, TheThreeProgramsAreOneExecutable) {
  const std::string terminal = test::read_file(POS_EXE_PATH);
  ASSERT_FALSE(terminal.empty());
  EXPECT_TRUE(test::read_file(POS_UPDATE_EXE_PATH) == terminal);
  EXPECT_TRUE(test::read_file(POS_MCP_EXE_PATH) == terminal);
}

TEST(ProgramsTest, TheTerminalStartedUnderAnotherNameIsThatProgram) {
  test::RunOptions as_server;
  as_server.argv0 = "zenthoria-pos-mcp";
  as_server.input = "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n";
  const auto served = test::run_program(POS_EXE_PATH, {}, as_server);
  EXPECT_EQ(served.exit_code, 0);
  EXPECT_EQ(served.out, "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}\n");

  test::RunOptions as_updater;
  as_updater.argv0 = "zenthoria-pos-update";
  const auto updater = test::run_program(POS_EXE_PATH, {"--version"}, as_updater);
  EXPECT_EQ(updater.exit_code, 0);
  EXPECT_TRUE(
      updater.out.starts_with("zenthoria-pos-update " + std::string(k_current_version) + "\n"))
      << updater.out;
}

#ifdef POS_TERMINAL_ALONE_PATH
// The sections and the sized function symbols of a 64-bit ELF executable.
struct ElfLayout {
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> sections;  // address, size
  std::map<std::string, std::uint64_t> functions;                           // address
};

ElfLayout read_elf_layout(const std::string& image) {
  ElfLayout layout;
  if (image.size() < sizeof(Elf64_Ehdr)) return layout;
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (header.e_shoff + sections.size() * sizeof(Elf64_Shdr) > image.size()) return layout;
  std::memcpy(sections.data(), image.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  const auto text_at = [&image](const Elf64_Shdr& table, std::uint32_t offset) {
    return std::string(image.c_str() + table.sh_offset + offset);
  };
  for (const Elf64_Shdr& section : sections) {
    layout.sections[text_at(sections[header.e_shstrndx], section.sh_name)] = {section.sh_addr,
                                                                              section.sh_size};
    if (section.sh_type != SHT_SYMTAB) continue;
    for (std::uint64_t at = section.sh_offset;
         at + sizeof(Elf64_Sym) <= section.sh_offset + section.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, image.data() + at, sizeof symbol);
      if (ELF64_ST_TYPE(symbol.st_info) == STT_FUNC && symbol.st_size > 0) {
        layout.functions.emplace(text_at(sections[section.sh_link], symbol.st_name),
                                 symbol.st_value);
      }
    }
  }
  return layout;
}

// Every run of the terminal is a new process whose start-up touches the pages of the code
// it runs: in the executable that also holds the update program and the tool server, the
// terminal's code lies first and together, as in the terminal linked alone.
TEST(ProgramsTest, TheTerminalsCodeLiesFirstAndTogether) {
  const ElfLayout alone = read_elf_layout(test::read_file(POS_TERMINAL_ALONE_PATH));
  const ElfLayout executable = read_elf_layout(test::read_file(POS_EXE_PATH));
  ASSERT_TRUE(alone.sections.contains(".text"));
  ASSERT_TRUE(executable.sections.contains(".text.terminal"));
  ASSERT_TRUE(executable.sections.contains(".text.other_programs"));
  ASSERT_TRUE(executable.sections.contains(".rodata.terminal"));

  const auto [start, size] = executable.sections.at(".text.terminal");
  EXPECT_LT(start, executable.sections.at(".text.other_programs").first);
  EXPECT_GE(size, alone.sections.at(".text").second);
  // The executable may keep another object's copy of an inline function, which need not
  // carry all of its names: a few of the terminal alone's functions are not found.
  std::size_t checked = 0;
  for (const auto& [name, address] : alone.functions) {
    if (address < alone.sections.at(".text").first) continue;  // .init, .plt
    const auto found = executable.functions.find(name);
    if (found == executable.functions.end()) continue;
    ++checked;
    EXPECT_TRUE(found->second >= start && found->second < start + size) << name;
  }
  EXPECT_GT(checked, alone.functions.size() * 9 / 10);
}
#endif

}  // namespace
}  // namespace pos
