# qv_embed(<target> <symbol> <file>): compiles the bytes of <file> into <target>.
# The data is reachable through QV_EMBEDDED(<symbol>) from "sys/embed.hpp". The assembler's
# .incbin reads the file at build time, so a multi-megabyte font costs no generated source.
# A <file> produced by a custom command of the same folder (a compiled shader) may not exist yet.
function(qv_embed target symbol file)
    get_source_file_property(generated ${file} GENERATED)
    if(NOT EXISTS ${file} AND NOT generated)
        message(FATAL_ERROR "embedded resource not found: ${file} (run scripts/setup)")
    endif()
    set(asm ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S)
    file(WRITE ${asm}.tmp
"    .section .rodata.qv_embed_${symbol},\"a\",@progbits
    .global qv_embed_${symbol}_begin
    .global qv_embed_${symbol}_end
    .balign 16
qv_embed_${symbol}_begin:
    .incbin \"${file}\"
qv_embed_${symbol}_end:
    .byte 0
    .section .note.GNU-stack,\"\",@progbits
")
    file(COPY_FILE ${asm}.tmp ${asm} ONLY_IF_DIFFERENT)
    target_sources(${target} PRIVATE ${asm})
    set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${file})
endfunction()
