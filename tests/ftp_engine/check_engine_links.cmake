# cmake -DLINKS=<a,b,...> -P check_engine_links.cmake
# Fails when the libraries a program linking the FTP engine gets (LINKS, the
# closure over the link interfaces, worked out when the build was
# configured) hold one of ours other than the engine, the platform layer,
# the log text library and the upload names, or Qt or spdlog: the engine is
# a library of its own, below the settings, the host integration and the
# program's logger.
cmake_minimum_required(VERSION 3.25)
set(ours_allowed orvalis_ftp_engine orvalis_platform orvalis_command_line_win orvalis_log_text orvalis_receipt)
string(REPLACE "," ";" links "${LINKS}")
set(wrong "")
foreach(item IN LISTS links)
    if(item MATCHES "^orvalis_")
        if(NOT item IN_LIST ours_allowed)
            list(APPEND wrong ${item})
        endif()
    elseif(item MATCHES "^Qt|^spdlog|Qt6|spdlog")
        list(APPEND wrong ${item})
    endif()
endforeach()
string(REPLACE ";" " " shown "${links}")
message(STATUS "A program that links the FTP engine links: ${shown}")
if(wrong)
    string(REPLACE ";" " " wrong "${wrong}")
    message(FATAL_ERROR "The FTP engine's link interface brings libraries it must not need: ${wrong}")
endif()
