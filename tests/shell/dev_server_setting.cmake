# The development server setting's check, run by ctest in script mode:
#   cmake -DCHECK=<config/dev_server.cmake> -P dev_server_setting.cmake
include(${CHECK})

# value | the address the build uses, or "refused"
set(cases
    "|"
    "http://127.0.0.1:5173|http://127.0.0.1:5173"
    "http://127.0.0.1:5173/|http://127.0.0.1:5173"
    "http://127.0.0.1:1|http://127.0.0.1:1"
    "http://127.0.0.1:65535|http://127.0.0.1:65535"
    "http://127.0.0.1:65536|refused"
    "http://127.0.0.1:0|refused"
    "http://127.0.0.1:05173|refused"
    "http://127.0.0.1:80|refused"
    "http://127.0.0.1|refused"
    "http://127.0.0.1:|refused"
    "http://127.0.0.1:5173/pages|refused"
    "http://127.0.0.1:5173//|refused"
    "http://127.0.0.1:5173?x|refused"
    "http://localhost:5173|refused"
    "http://0.0.0.0:5173|refused"
    "http://127.0.0.2:5173|refused"
    "http://192.168.1.4:5173|refused"
    "http://[::1]:5173|refused"
    "http://evil.example:5173|refused"
    "http://user@127.0.0.1:5173|refused"
    "http://127.0.0.1:5173@evil.example|refused"
    "https://127.0.0.1:5173|refused"
    "HTTP://127.0.0.1:5173|refused"
    "127.0.0.1:5173|refused"
    " http://127.0.0.1:5173|refused"
    "http://127.0.0.1:5173 |refused")

set(failures "")
foreach(case IN LISTS cases)
    string(FIND "${case}" "|" bar REVERSE)
    string(SUBSTRING "${case}" 0 ${bar} value)
    math(EXPR after "${bar} + 1")
    string(SUBSTRING "${case}" ${after} -1 expected)
    corvessa_check_dev_server("${value}" address error)
    if(error)
        set(got "refused")
    else()
        set(got "${address}")
    endif()
    if(NOT got STREQUAL expected)
        list(APPEND failures "\"${value}\": expected \"${expected}\", got \"${got}\" ${error}")
    endif()
endforeach()
if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "development server setting:\n  ${text}")
endif()
