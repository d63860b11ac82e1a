# Initial cache for the test scripts' builds (cmake -C): debug information as
# line tables only. Backtraces and sanitizer reports keep their files and
# lines, and a file compiles in about two thirds of the time that full debug
# information takes.
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_DEBUG "-g1" CACHE STRING "Flags for Debug builds" FORCE)
  set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING "Flags for RelWithDebInfo builds" FORCE)
endforeach()
