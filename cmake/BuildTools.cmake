# Programs run during the build (generators, renderers) are not what the sanitizer and fuzz
# builds test: korvane_plain_tool(<target>) keeps them free of that instrumentation, so
# they link and run the same in every build.
function(korvane_plain_tool target)
    if(NOT KORVANE_SANITIZE STREQUAL "" OR KORVANE_FUZZ)
        target_compile_options(${target} PRIVATE -fno-sanitize=all)
        target_link_options(${target} PRIVATE -fno-sanitize=all)
    endif()
endfunction()
