# Layer targets and their dependency levels.
#
# Every layer folder is one static library. A layer may link only layers of a lower level; the check runs at
# configure time so that an upward include fails the build before anything compiles.
#
#   core                      0
#   app/services              1
#   app/mapping               2   app/encryption 2   helper 2
#   app/engine                3
#   app/providers/*           4   app/audit      4
#   app/shell, backup, restore, reports, schedule, settings   5

# Every source folder that may hold a layer, lowest level first. The same list names the test folders under tests/.
set(TARNWICK_LAYER_FOLDERS
    core
    app/services
    app/mapping
    app/encryption
    helper
    app/engine
    app/providers/google_drive
    app/providers/dropbox
    app/providers/box
    app/audit
    app/shell
    app/backup
    app/restore
    app/reports
    app/schedule
    app/settings
    app
    tools/fake_cloud
    tools/demo
)

# The programs with windows: their views, the two executables and their end-to-end tests. A build without them
# (TARNWICK_WITH_PROGRAMS=OFF) holds every library below the screens with its tests; the sanitizer run of CI uses it
# to stay within its time.
option(TARNWICK_WITH_PROGRAMS "Build the screens, tarnwick, tarnwick-helper and their tests" ON)
if(NOT TARNWICK_WITH_PROGRAMS)
    list(REMOVE_ITEM TARNWICK_LAYER_FOLDERS helper app/shell app/backup app/restore app/reports app/schedule app/settings app
        tools/demo)
endif()

function(tarnwick_add_layer_folders)
    foreach(folder IN LISTS ARGN)
        if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt")
            add_subdirectory(${folder})
        endif()
    endforeach()
endfunction()

# Collects the C++ sources of the calling folder and its subfolders, leaving out views kept in "qml/" folders.
function(tarnwick_collect_sources out_var)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
        "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp"
        "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    list(FILTER found EXCLUDE REGEX "/qml/")
    list(FILTER found EXCLUDE REGEX "/main\\.cpp$")
    set(${out_var} ${found} PARENT_SCOPE)
endfunction()

# Sources are globbed, so a file added to a folder changes no CMakeLists.txt, and the moc step of an existing build
# directory would not look at the new headers (its recorded inputs are the files it scanned before). When the list of
# sources changes, the step's stamp is removed so that it runs again.
function(tarnwick_rescan_when_sources_change target sources)
    set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt")
    set(previous "")
    if(EXISTS "${list_file}")
        file(READ "${list_file}" previous)
    endif()
    if(NOT previous STREQUAL "${sources}")
        file(WRITE "${list_file}" "${sources}")
        file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp")
    endif()
endfunction()

# tarnwick_add_layer(<target> LEVEL <n> [LAYERS <layer targets>...] [LIBS <external targets>...] [SOURCES <files>...])
# Without SOURCES, every .cpp/.h below the calling folder (except qml/ and main.cpp) is compiled.
function(tarnwick_add_layer target)
    cmake_parse_arguments(ARG "" "LEVEL" "LAYERS;LIBS;SOURCES" ${ARGN})
    if(NOT DEFINED ARG_LEVEL)
        message(FATAL_ERROR "tarnwick_add_layer(${target}) needs LEVEL")
    endif()
    if(ARG_SOURCES)
        set(sources ${ARG_SOURCES})
    else()
        tarnwick_collect_sources(sources)
    endif()
    foreach(dep IN LISTS ARG_LAYERS)
        if(NOT TARGET ${dep})
            message(FATAL_ERROR "${target}: layer ${dep} is not defined (is it listed before ${target}?)")
        endif()
        get_target_property(dep_level ${dep} TARNWICK_LEVEL)
        if(NOT dep_level LESS ARG_LEVEL)
            message(FATAL_ERROR "${target} (level ${ARG_LEVEL}) may not depend on ${dep} (level ${dep_level})")
        endif()
    endforeach()
    add_library(${target} STATIC ${sources})
    tarnwick_rescan_when_sources_change(${target} "${sources}")
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} PUBLIC ${ARG_LAYERS} ${ARG_LIBS})
    set_target_properties(${target} PROPERTIES TARNWICK_LEVEL ${ARG_LEVEL})
endfunction()

# tarnwick_add_test_folder(<name> [GUI] [LIBS <targets>...] [ENVIRONMENT <VAR=value>...])
# One test program per tests/ folder, built from every .cpp below it, with the shared main.
function(tarnwick_add_test_folder name)
    cmake_parse_arguments(ARG "GUI;SERIAL" "" "LIBS;ENVIRONMENT" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    set(exe tarnwick_tests_${name})
    add_executable(${exe} ${sources})
    tarnwick_rescan_when_sources_change(${exe} "${sources}")
    if(ARG_GUI)
        target_link_libraries(${exe} PRIVATE tarnwick_test_main_gui)
    else()
        target_link_libraries(${exe} PRIVATE tarnwick_test_main)
    endif()
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS})
    set(props ENVIRONMENT "TZ=UTC;LANG=C.UTF-8;LC_ALL=C.UTF-8;QT_QPA_PLATFORM=offscreen;${ARG_ENVIRONMENT}")
    if(ARG_SERIAL)
        list(APPEND props RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${exe}
        TEST_PREFIX "${name}."
        DISCOVERY_TIMEOUT 60
        DISCOVERY_MODE PRE_TEST
        PROPERTIES ${props} TIMEOUT 300)
endfunction()

# Qt's QML compiler writes C++ whose lambdas shadow their enclosing parameters. Our stricter warnings are for our
# own code: call this after qt_add_qml_module for each target that compiles QML to C++.
function(tarnwick_relax_generated_qml_warnings target)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "/\\.rcc/qmlcache/")
    if(sources)
        set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "-Wno-shadow-local")
    endif()
endfunction()
