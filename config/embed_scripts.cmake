# Writes scripts of the shell into a C++ source as raw string literals: one
# function that gives them in order.
#   cmake -DOUTPUT=file.cpp -DSCRIPTS="a.js;b.js" -DFUNCTION=name -DHEADER=shell/x.hpp
#         -P embed_scripts.cmake
set(delimiter "cvjs")
set(body "")
foreach(script IN LISTS SCRIPTS)
    file(READ "${script}" text)
    string(FIND "${text}" ")${delimiter}\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${script} contains the raw-string delimiter")
    endif()
    string(APPEND body "        R\"${delimiter}(${text})${delimiter}\",\n")
endforeach()
file(WRITE "${OUTPUT}.tmp"
"// Generated from the shell's bridge scripts. Do not edit.
#include \"${HEADER}\"

namespace corvessa {

std::vector<std::string> ${FUNCTION}() {
    return {
${body}    };
}

}  // namespace corvessa
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
