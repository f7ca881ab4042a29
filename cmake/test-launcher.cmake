# orvalis_test_launcher(<target> <command-var> <emulated-var>): the command by
# which a test's own script (Python's subprocess) runs the program <target>,
# and whether it runs emulated (1) or natively (0). Natively the command is
# the executable itself; in a cross build it is a small script <target>.sh
# beside the test's build files that runs it through the emulator (wine).
function(orvalis_test_launcher target command_var emulated_var)
    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
        set(${command_var} $<TARGET_FILE:${target}> PARENT_SCOPE)
        set(${emulated_var} 0 PARENT_SCOPE)
        return()
    endif()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.sh)
    string(JOIN " " emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
    file(GENERATE OUTPUT ${script}
         CONTENT "#!/bin/sh\nexec ${emulator} \"$<TARGET_FILE:${target}>\" \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set(${command_var} ${script} PARENT_SCOPE)
    set(${emulated_var} 1 PARENT_SCOPE)
endfunction()
