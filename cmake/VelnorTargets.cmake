# Shared settings for every Velnor target.

add_library(velnor_build_flags INTERFACE)
target_compile_options(velnor_build_flags INTERFACE -Wall -Wextra)

# lld links the many test executables several times faster than the default linker.
find_program(VELNOR_LLD ld.lld)
if(VELNOR_LLD)
    target_link_options(velnor_build_flags INTERFACE -fuse-ld=lld)
endif()
if(VELNOR_WERROR)
    target_compile_options(velnor_build_flags INTERFACE -Werror)
endif()
if(VELNOR_SANITIZE)
    target_compile_options(velnor_build_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                        -fno-sanitize-recover=undefined)
    target_link_options(velnor_build_flags INTERFACE -fsanitize=address,undefined)
endif()
target_compile_definitions(velnor_build_flags INTERFACE QT_NO_KEYWORDS
                                                        QT_NO_FOREACH)

# velnor_add_library(NAME SOURCES ... LIBS ...)
# One static library per folder of src/, named velnor_<folder>.
function(velnor_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(velnor_${name} STATIC ${ARG_SOURCES})
    target_include_directories(velnor_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(velnor_${name} PUBLIC ${ARG_LIBS} PRIVATE velnor_build_flags)
    add_library(velnor::${name} ALIAS velnor_${name})
endfunction()

# velnor_add_test(NAME SOURCES ... LIBS ... LABELS ... [TIMEOUT s] [SOUND_SERVER] [SCREEN])
# One QtTest executable under ctest. Labels: unit, integration, e2e. SOUND_SERVER: the test plays into or
# records from the one test sound server, so ctest -j never runs two such tests at once. SCREEN: the test
# shows windows, clicks or grabs keys on the one test X server, where another test's window could take its
# click or its key: one such test at a time.
# A QSKIP (always a missing service here) is reported as skipped, never as passed.
function(velnor_add_test name)
    cmake_parse_arguments(ARG "SOUND_SERVER;SCREEN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} velnor_test_support Qt6::Test velnor_build_flags)
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
                                            SKIP_REGULAR_EXPRESSION "SKIP   : ")
    set(locks)
    if(ARG_SOUND_SERVER)
        list(APPEND locks velnor_test_sound_server)
    endif()
    if(ARG_SCREEN)
        list(APPEND locks velnor_test_screen)
    endif()
    if(locks)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
    endif()
endfunction()

# Adds every immediate subfolder that has a CMakeLists.txt.
function(velnor_add_subfolders)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child ${children})
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()
