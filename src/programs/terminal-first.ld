/* Every run of the terminal is a new process, and its start-up touches the pages of the
   code it runs. The code that only the update program and the tool server run (and the
   libraries only they use) goes after the rest of the program's code, so that the
   terminal's code and the runtime it calls lie close together. Added to GNU ld's default
   script for the Linux build; the order changes no behaviour. */
SECTIONS
{
  .text.other_programs :
  {
    *libpos_mcp.a:*(.text .text.*)
    *libpos_update_program.a:*(.text .text.*)
    *libpos_receipt_preview.a:*(.text .text.*)
    *libz.a:*(.text .text.*)
    *libsodium.a:*(.text .text.*)
  }
}
INSERT AFTER .text;
