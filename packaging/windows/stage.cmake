# Gathers what the installer ships into STAGE, in the layout the program
# looks up beside its executable (resources under src/resources, Qt's
# platform plugins under platforms/), and writes FILE_LIST: the NSIS macros
# that install exactly these files and that remove exactly them again, so the
# uninstaller never deletes what it did not install.
#   cmake -DINPUTS=<inputs.cmake> -P stage.cmake
# INPUTS sets STAGE, FILE_LIST, BUILD_DIR (holds the DLLs that
# scripts/build-windows.sh deploys), EXES, STRIP, SIGN (sign.sh, which signs
# the staged executables when a certificate is given), and the resource
# lists IMAGES, ICONS, TOP and TRANSLATIONS (Qt's Korean catalogue).
include(${INPUTS})

file(GLOB dlls ${BUILD_DIR}/*.dll)
file(GLOB plugins ${BUILD_DIR}/platforms/*.dll)
if(NOT dlls OR NOT plugins)
    message(FATAL_ERROR "no DLLs beside the executable in ${BUILD_DIR}: "
                        "scripts/build-windows.sh deploys them before it builds the installer")
endif()

file(REMOVE_RECURSE ${STAGE})
set(install_lines "")
set(remove_lines "")
set(folders "")
# Copies the files into <folder> of the stage and lists them.
function(add_group folder)
    string(REPLACE "/" "\\" win_folder "${folder}")
    if(folder STREQUAL ".")
        set(out_dir "$INSTDIR")
        set(stage_dir "${STAGE}")
    else()
        set(stage_dir "${STAGE}/${folder}")
        set(out_dir "$INSTDIR\\${win_folder}")
        list(APPEND folders "${out_dir}")
    endif()
    string(APPEND install_lines "  SetOutPath \"${out_dir}\"\n")
    foreach(f IN LISTS ARGN)
        get_filename_component(name ${f} NAME)
        set(staged ${stage_dir}/${name})
        file(COPY ${f} DESTINATION ${stage_dir})
        if(name MATCHES "\\.(exe|dll)$" AND STRIP)
            # The build and the runtime DLLs keep their debug information; the
            # installed program does not need it (a quarter of the size).
            execute_process(COMMAND ${STRIP} --strip-debug ${staged} COMMAND_ERROR_IS_FATAL ANY)
        endif()
        string(APPEND install_lines "  File \"${staged}\"\n")
        string(APPEND remove_lines "  Delete \"${out_dir}\\${name}\"\n")
    endforeach()
    set(install_lines "${install_lines}" PARENT_SCOPE)
    set(remove_lines "${remove_lines}" PARENT_SCOPE)
    set(folders "${folders}" PARENT_SCOPE)
endfunction()
add_group("." ${EXES} ${dlls})
# Signed once stripped: stripping a signed executable breaks its signature.
if(SIGN)
    foreach(exe IN LISTS EXES)
        get_filename_component(name ${exe} NAME)
        execute_process(COMMAND ${SIGN} ${STAGE}/${name} COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
endif()
add_group("platforms" ${plugins})
add_group("src/resources" ${TOP})
add_group("src/resources/imgs" ${IMAGES})
add_group("src/resources/icons" ${ICONS})
if(TRANSLATIONS)
    add_group("src/resources/translations" ${TRANSLATIONS})
endif()
list(APPEND folders "$INSTDIR\\src")
# Deepest folders first; RMDir without /r leaves a folder that holds anything else.
list(SORT folders ORDER DESCENDING)
foreach(d IN LISTS folders)
    string(APPEND remove_lines "  RMDir \"${d}\"\n")
endforeach()

file(WRITE ${FILE_LIST}
     "; Written by packaging/windows/stage.cmake.\n"
     "!macro ORVALIS_INSTALL_FILES\n${install_lines}!macroend\n"
     "!macro ORVALIS_REMOVE_FILES\n${remove_lines}!macroend\n")
