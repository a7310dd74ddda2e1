# Warnings for the project's own targets: korvane_warnings(<target>).
function(korvane_warnings target)
    # -Wshadow=local is GCC's; the clang fuzz build would only warn that it is unknown.
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
        -Wnon-virtual-dtor -Wcast-align -Wformat=2 -Wimplicit-fallthrough)
    if(KORVANE_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
