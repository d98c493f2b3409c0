# cmake -DNATIVE=<Linux build> -DOUT=<folder> -P relyst_reference.cmake
#
# What the Linux maps tool makes, for the Windows tool's tests to compare
# with (tests/windows/test_relyst_win.cpp): the Linux build's gamegen writes
# the minimal synthetic game to OUT/game, its relyst-cli makes the game's
# maps in OUT/linux/relyst ("--qzr-game") and, in its relief-tool mode, the
# four kinds of map of the door maps it made in OUT/relief.
foreach(v NATIVE OUT)
  if(NOT ${v})
    message(FATAL_ERROR "relyst_reference.cmake needs -D${v}=...")
  endif()
endforeach()
set(gamegen ${NATIVE}/tools/gamegen)
set(relyst ${NATIVE}/relyst/relyst-cli)
foreach(program ${gamegen} ${relyst})
  if(NOT EXISTS ${program})
    message(FATAL_ERROR "${program} is missing: build the Linux tree ${NATIVE} first "
                        "(cmake --build build), or name another one with -DQZ_NATIVE_BUILD=DIR")
  endif()
endforeach()

# run(WHAT COMMAND...): runs COMMAND, its output in OUT/WHAT.log; stops on failure.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_FILE ${OUT}/${what}.log ERROR_FILE ${OUT}/${what}.log)
  if(NOT rc EQUAL 0)
    file(READ ${OUT}/${what}.log log)
    message(FATAL_ERROR "${what} failed (${rc}): ${ARGN}\n${log}")
  endif()
endfunction()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
run(gamegen ${gamegen} ${OUT}/game --minimal)
run(game-maps ${relyst} --qzr-game ${OUT}/game ${OUT}/linux -j 2)
run(relief-maps ${relyst} -d ${OUT}/linux/relyst/sprites/doors -n -c -o -p --tile --occlusion-thresh-median
    -l ${OUT}/relief -q -j 2)
message(STATUS "the Linux tool's maps are in ${OUT}")
