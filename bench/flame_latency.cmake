# Input-to-screen latency of a drag in the map frame beside a bare QWidget
# that shifts the same picture; bench/flame_latency/run.sh runs both on an
# X server with the tool that drives them by XTest and watches by DAMAGE.
if(KELDAR_QT)
  find_package(X11 COMPONENTS Xtst)
  find_library(KELDAR_XDAMAGE_LIBRARY Xdamage)
  if(X11_FOUND AND X11_Xtst_FOUND AND KELDAR_XDAMAGE_LIBRARY)
    add_executable(flame_latency_tool ${CMAKE_CURRENT_LIST_DIR}/flame_latency/latency_tool.cpp)
    target_link_libraries(flame_latency_tool PRIVATE X11::X11 X11::Xtst ${KELDAR_XDAMAGE_LIBRARY})
    add_executable(flame_latency_bare ${CMAKE_CURRENT_LIST_DIR}/flame_latency/bare_shift.cpp)
    target_link_libraries(flame_latency_bare PRIVATE Qt6::Widgets)
  endif()
endif()
