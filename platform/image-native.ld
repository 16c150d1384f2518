/* Host build of the module: kill_data first among the code, and ELF_BEGIN
   naming it. Inserted into the default link. */
SECTIONS {
  .text.kill_data : { HIDDEN(ELF_BEGIN = .); *(.text.kill_data) }
} INSERT BEFORE .text;
