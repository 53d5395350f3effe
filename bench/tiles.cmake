# The tiled world layers beside the plain shoreline vector, through the
# frame demo and the stand-in data server: `ninja bench_tiles` runs it.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND AND TARGET framedemo AND TARGET keldar-dataserver)
  add_custom_target(bench_tiles
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tiles/bench_tiles.py $<TARGET_FILE:framedemo>
            $<TARGET_FILE:keldar-dataserver> ${CMAKE_SOURCE_DIR}/server/catalogue/default
            ${CMAKE_SOURCE_DIR}/tools/framedemo/tour.txt 3
    DEPENDS framedemo keldar-dataserver
    USES_TERMINAL)
endif()
