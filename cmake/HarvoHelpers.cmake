# Ninja's automoc step reruns only when a header it already knew changes, so a
# newly added Q_OBJECT header of a globbed folder would never be moc'ed in an
# existing build tree. Forget the step's stamp whenever the file list changes.
function(harvo_rerun_automoc_on_new_files name sources)
    set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_sources.txt)
    set(old "")
    if(EXISTS ${list_file})
        file(READ ${list_file} old)
    endif()
    if(NOT old STREQUAL "${sources}")
        file(WRITE ${list_file} "${sources}")
        file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/timestamp)
    endif()
endfunction()

# harvo_pkg_isystem_as_includes(<imported target>): CMake's pkg-config module
# puts a package's "-isystem <dir>" among the target's include folders when it
# first asks pkg-config, but among its compile options when it reads the
# answer back from the cache on every later configure. Each compile line thus
# changes once, and a second configure rebuilds every object that includes
# the package. Moved to the include folders here, it reads the same every time.
function(harvo_pkg_isystem_as_includes target)
    get_target_property(options ${target} INTERFACE_COMPILE_OPTIONS)
    if(NOT options)
        return()
    endif()
    get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
    if(NOT includes)
        set(includes "")
    endif()
    set(kept "")
    set(next_is_dir FALSE)
    foreach(option IN LISTS options)
        if(next_is_dir)
            set(next_is_dir FALSE)
            list(APPEND includes "${option}")
        elseif(option STREQUAL "-isystem")
            set(next_is_dir TRUE)
        elseif(option MATCHES "^-isystem(.+)$")
            list(APPEND includes "${CMAKE_MATCH_1}")
        else()
            list(APPEND kept "${option}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES includes)
    set_target_properties(${target} PROPERTIES INTERFACE_COMPILE_OPTIONS "${kept}"
        INTERFACE_INCLUDE_DIRECTORIES "${includes}")
endfunction()

# harvo_library(<name> [RECURSE] [INCLUDES <subfolders>...] [LIBS <targets>...] [PRIVATE_LIBS <targets>...])
# LIBS are the libraries its headers include, shown to whoever links it;
# PRIVATE_LIBS those only its sources include.
# One library (static unless HARVO_SHARED_LIBS) of every .cpp/.h in the calling folder (main.cpp excepted).
# RECURSE takes the role subfolders too; their headers are included by their
# path below the library's folder ("scan/scanworker.h"), or by bare name from
# the subfolders listed in INCLUDES. A library shows only its own folders, and
# only to the targets that link it.
function(harvo_library name)
    cmake_parse_arguments(ARG "RECURSE" "" "INCLUDES;LIBS;PRIVATE_LIBS" ${ARGN})
    set(mode GLOB)
    if(ARG_RECURSE)
        set(mode GLOB_RECURSE)
    endif()
    file(${mode} sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    set(include_dirs ${CMAKE_CURRENT_SOURCE_DIR})
    foreach(subfolder ${ARG_INCLUDES})
        list(APPEND include_dirs ${CMAKE_CURRENT_SOURCE_DIR}/${subfolder})
    endforeach()
    if(sources)
        if(HARVO_SHARED_LIBS)
            add_library(${name} SHARED ${sources})
        else()
            add_library(${name} STATIC ${sources})
        endif()
        harvo_rerun_automoc_on_new_files(${name} "${sources}")
        target_include_directories(${name} PUBLIC ${include_dirs})
        target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    else()
        # A folder whose sources have not been written yet.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${include_dirs})
        target_link_libraries(${name} INTERFACE ${ARG_LIBS} ${ARG_PRIVATE_LIBS})
    endif()
endfunction()

# harvo_sanitizer_test_env(<var>): the environment every test needs in a
# sanitizer build, as a list for a test's ENVIRONMENT property.
function(harvo_sanitizer_test_env out)
    set(env "")
    if(HARVO_SANITIZE)
        # freshhome gathers the reports of the test and of its children.
        list(APPEND env "HARVO_SANITIZER_REPORTS=1")
    endif()
    if(HARVO_SANITIZE MATCHES "thread")
        # Debian's Qt, GLib and OpenSSL are not built with the thread checker.
        # The longest history, so that a report keeps the earlier access's
        # stack, which the suppressions match against.
        list(APPEND env "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/tsan.supp:history_size=7")
        # Under an X server, no GL: the uninstrumented GL stack loads and
        # unloads drivers at run time, which stops the checker.
        list(APPEND env "QT_XCB_GL_INTEGRATION=none" "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu")
    elseif(HARVO_SANITIZE MATCHES "address")
        list(APPEND env "LSAN_OPTIONS=${HARVO_LSAN_OPTIONS}")
        # No GL under an X server either: a driver unloaded at exit leaves
        # its allocations without a module to name them by.
        list(APPEND env "QT_XCB_GL_INTEGRATION=none" "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu")
    endif()
    if(HARVO_SANITIZE MATCHES "undefined")
        # A finding ends the program with a failure, so it fails the test
        # that met it: this runtime writes it to stderr, not to the report folder.
        list(APPEND env "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
    endif()
    set(${out} "${env}" PARENT_SCOPE)
endfunction()

# harvo_sanitized_test_program(<target>): in a thread-checker build, links
# the hooks that name Qt's queued hand-overs (tests/support/tsan).
function(harvo_sanitized_test_program target)
    if(HARVO_SANITIZE MATCHES "thread")
        target_link_libraries(${target} PRIVATE harvo_tsanhandover)
    endif()
endfunction()

# harvo_tests([RECURSE] [LIBS <targets>...] [ENV <VAR=value>...])
# One test program per tst_*.cpp in the calling folder (and its subfolders
# with RECURSE), named after the file.
function(harvo_tests)
    cmake_parse_arguments(ARG "RECURSE" "" "LIBS;ENV" ${ARGN})
    set(mode GLOB)
    if(ARG_RECURSE)
        set(mode GLOB_RECURSE)
    endif()
    file(${mode} tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
    foreach(src ${tests})
        get_filename_component(name ${src} NAME_WE)
        add_executable(${name} ${src})
        # The area's shared harness, for tests in its subfolders too.
        target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
        target_link_libraries(${name} PRIVATE harvo_testsupport Qt5::Test ${ARG_LIBS})
        # Each run gets a new empty home (tests/support/freshhome).
        add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/support/freshhome $<TARGET_FILE:${name}>)
        harvo_sanitized_test_program(${name})
        harvo_sanitizer_test_env(sanitizer_env)
        set_tests_properties(${name} PROPERTIES
            TIMEOUT 240
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${sanitizer_env};${ARG_ENV}")
    endforeach()
endfunction()

# harvo_bench(<name> <sources>... [LIBS <targets>...])
function(harvo_bench name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()
