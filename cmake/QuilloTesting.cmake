# quillo_add_test(<name> SOURCES <files…> [LIBS <targets…>] [RIGS xvfb pulse keyring] [TIMEOUT s]
#                 [ENV VAR=value…] [RUN_SERIAL])
#
# Builds a QtTest program and registers it with CTest. Tests run offscreen unless they ask for a
# rig; each rig is a CTest fixture that tools/rig/rig.sh starts before the first test that needs
# it and stops after the last. A rig that cannot start fails its fixture, and CTest then reports
# every test that needed it as not run (a failure), never as passed.

set(QUILLO_RIG_DIR "${CMAKE_BINARY_DIR}/rig")
set(QUILLO_RIG_DISPLAY ":87" CACHE STRING "X display number of the test Xvfb")
file(MAKE_DIRECTORY "${QUILLO_RIG_DIR}")

set(_rig_env_xvfb "DISPLAY=${QUILLO_RIG_DISPLAY}" "QT_QPA_PLATFORM=xcb")
set(_rig_env_pulse "XDG_RUNTIME_DIR=${QUILLO_RIG_DIR}/run" "PULSE_SERVER=unix:${QUILLO_RIG_DIR}/run/pulse/native")
set(_rig_env_keyring "DBUS_SESSION_BUS_ADDRESS=unix:path=${QUILLO_RIG_DIR}/dbus.sock")

foreach(rig xvfb pulse keyring)
    add_test(NAME rig_${rig}_start COMMAND "${CMAKE_SOURCE_DIR}/tools/rig/rig.sh" start ${rig} "${QUILLO_RIG_DIR}")
    add_test(NAME rig_${rig}_stop COMMAND "${CMAKE_SOURCE_DIR}/tools/rig/rig.sh" stop ${rig} "${QUILLO_RIG_DIR}")
    set_tests_properties(rig_${rig}_start PROPERTIES FIXTURES_SETUP rig_${rig}
        ENVIRONMENT "QUILLO_RIG_DISPLAY=${QUILLO_RIG_DISPLAY}" TIMEOUT 60)
    set_tests_properties(rig_${rig}_stop PROPERTIES FIXTURES_CLEANUP rig_${rig}
        ENVIRONMENT "QUILLO_RIG_DISPLAY=${QUILLO_RIG_DISPLAY}")
endforeach()

function(quillo_add_test name)
    cmake_parse_arguments(T "RUN_SERIAL" "TIMEOUT" "SOURCES;LIBS;RIGS;ENV" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
    target_link_libraries(${name} PRIVATE quillo_testsupport ${T_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    set(env "QUILLO_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "QUILLO_BUILD_DIR=${CMAKE_BINARY_DIR}"
            "QUILLO_BIN_DIR=${QUILLO_BIN_DIR}" "QUILLO_DEPS_DIR=${QUILLO_DEPS_DIR}"
            "QUILLO_RIG_DIR=${QUILLO_RIG_DIR}")
    set(fixtures "")
    if(NOT "xvfb" IN_LIST T_RIGS)
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    foreach(rig IN LISTS T_RIGS)
        if(NOT DEFINED _rig_env_${rig})
            message(FATAL_ERROR "quillo_add_test(${name}): unknown rig '${rig}'")
        endif()
        list(APPEND env ${_rig_env_${rig}})
        list(APPEND fixtures rig_${rig})
    endforeach()
    list(APPEND env ${T_ENV})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT})
    if(fixtures)
        # A rig is one shared device (a display, a sound server): tests that use the same rig
        # take turns, so one test's windows or audio streams never show up in another's checks.
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${fixtures}" RESOURCE_LOCK "${fixtures}")
    endif()
    if(T_RUN_SERIAL)
        set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
    endif()
endfunction()
