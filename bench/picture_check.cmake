# render_bench --out without --passes writes the rendered picture: of the size
# asked for, and not black. (It once rendered nothing and wrote no file, yet
# ended with success; a file alone would not show a picture that was never
# rendered.)
#   cmake -DBENCH=<render_bench> -DMODEL=<model> -DDIR=<scratch folder> -P picture_check.cmake
set(width 32)
set(height 24)
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -E env CANDELORIX_CONFIG_DIR=${DIR}
                        ${BENCH} ${MODEL} --width ${width} --height ${height} --out ${DIR}/p.png
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the render failed (${rc}): ${err}")
endif()
if(NOT EXISTS ${DIR}/p.png)
  message(FATAL_ERROR "no picture was written: ${err}")
endif()
# decoded by another program than ours, to 8-bit grey with its size in front
execute_process(COMMAND ffmpeg -nostdin -v error -y -i ${DIR}/p.png -f image2 -c:v pgm -pix_fmt gray
                        ${DIR}/p.pgm
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${DIR}/p.pgm)
  message(FATAL_ERROR "the picture is no PNG that can be read (${rc}): ${err}")
endif()
file(READ ${DIR}/p.pgm head LIMIT 16)
if(NOT head MATCHES "^P5[ \t\r\n]+([0-9]+)[ \t\r\n]+([0-9]+)[ \t\r\n]+255\n")
  message(FATAL_ERROR "unexpected grey picture header")
endif()
string(LENGTH "${CMAKE_MATCH_0}" headLength)
if(NOT CMAKE_MATCH_1 EQUAL width OR NOT CMAKE_MATCH_2 EQUAL height)
  message(FATAL_ERROR "the picture is ${CMAKE_MATCH_1} x ${CMAKE_MATCH_2}, not ${width} x ${height}")
endif()
file(READ ${DIR}/p.pgm pixels OFFSET ${headLength} HEX)
math(EXPR count "${width} * ${height}")
string(LENGTH "${pixels}" hexLength)
math(EXPR expected "${count} * 2")
if(NOT hexLength EQUAL expected)
  message(FATAL_ERROR "the grey picture holds ${hexLength} hex digits, not ${expected}")
endif()
set(sum 0)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last})
  math(EXPR at "${i} * 2")
  string(SUBSTRING "${pixels}" ${at} 2 byte)
  math(EXPR sum "${sum} + 0x${byte}")
endforeach()
math(EXPR mean "${sum} / ${count}")
# the sample in daylight is far from black; an empty buffer develops to 0
if(mean LESS 16)
  message(FATAL_ERROR "the picture is black (mean grey ${mean} of 255)")
endif()
message(STATUS "picture ${width} x ${height}, mean grey ${mean}")
file(REMOVE_RECURSE ${DIR})
