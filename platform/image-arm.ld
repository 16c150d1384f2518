/* The handset image: one contiguous block that starts at address 0 with
   kill_data, named ELF_BEGIN. Code, constant texts, the global offset table,
   the resident state and the platform constants follow in one loadable
   segment, so a loader copies it as one piece and applies the relative
   relocations. The loader finds the module header through the dynamic
   symbol table (the only exported symbol is zandelorix_module). */
ENTRY(ELF_BEGIN)

PHDRS {
  image PT_LOAD FLAGS(7);
  dynamic PT_DYNAMIC;
}

SECTIONS {
  . = 0;
  .text : {
    HIDDEN(ELF_BEGIN = .);
    KEEP(*(.text.kill_data))
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
  } :image
  .rodata : { *(.rodata .rodata.*) } :image
  .data.rel.ro : { *(.data.rel.ro.local .data.rel.ro.local.*) *(.data.rel.ro .data.rel.ro.*) } :image
  .got : { *(.got.plt) *(.igot.plt) *(.got) *(.igot) } :image
  .data : { *(.data .data.*) } :image

  /* What the loader reads to place the image: relocations and symbols. */
  .hash : { *(.hash) } :image
  .dynsym : { *(.dynsym) } :image
  .dynstr : { *(.dynstr) } :image
  .rel.dyn : { *(.rel.dyn) *(.rel.*) } :image
  .dynamic : { *(.dynamic) } :image :dynamic

  .bss : { *(.dynbss) *(.bss .bss.*) *(COMMON) } :image
  HIDDEN(ELF_END = .);

  /DISCARD/ : {
    *(.ARM.exidx*) *(.ARM.extab*) *(.interp) *(.comment) *(.note*)
    *(.gnu.hash) *(.eh_frame*) *(.init_array*) *(.fini_array*)
  }
  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
}
