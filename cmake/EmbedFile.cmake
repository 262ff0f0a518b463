# veu_embed_file(<target> <input file> <name>)
# Compiles the bytes of <input file> into <target>. Declare the data in a header as
#   namespace embedded { extern const unsigned char <name>[]; extern const std::size_t <name>_size; }
# The generated source is rebuilt whenever the input changes.
set(VEU_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_file_script.cmake")

function(veu_embed_file target input name)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${input} -DOUTPUT=${output} -DNAME=${name}
            -P "${VEU_EMBED_SCRIPT}"
    DEPENDS "${input}" "${VEU_EMBED_SCRIPT}"
    COMMENT "Embedding ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
