# The development build's page server: "http://127.0.0.1:PORT", or empty for a
# finished build. The bridge admits a development build's pages by comparing
# the document's address with this text, so it must be the form WebKit writes
# (no trailing path, no default port); and a page server on any other host
# would hand the program's commands to another machine.
#
#   corvessa_check_dev_server(<value> <out-var> <error-var>)
# sets <out-var> to the address without a trailing "/" and <error-var> to ""
# when the value is usable, else <error-var> to what is wrong with it.
function(corvessa_check_dev_server value out error)
    set(${out} "" PARENT_SCOPE)
    set(${error} "" PARENT_SCOPE)
    if(value STREQUAL "")
        return()
    endif()
    if(NOT value MATCHES "^http://([^/:]*)(:([0-9]*))?/?$")
        set(${error} "\"${value}\" is not of the form http://127.0.0.1:PORT" PARENT_SCOPE)
        return()
    endif()
    set(host "${CMAKE_MATCH_1}")
    set(port "${CMAKE_MATCH_3}")
    if(NOT host STREQUAL "127.0.0.1")
        set(${error} "the host of \"${value}\" is not 127.0.0.1, the one host a development \
build accepts" PARENT_SCOPE)
        return()
    endif()
    if(NOT port MATCHES "^[1-9][0-9]*$" OR port GREATER 65535)
        set(${error} "\"${value}\" needs a port from 1 to 65535, without leading zeros"
            PARENT_SCOPE)
        return()
    endif()
    if(port EQUAL 80)
        set(${error} "\"${value}\": port 80 is http's default, which page addresses leave out; \
choose another port" PARENT_SCOPE)
        return()
    endif()
    set(${out} "http://127.0.0.1:${port}" PARENT_SCOPE)
endfunction()
