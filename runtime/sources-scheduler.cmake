target_sources(runtime PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/lthread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/semaphore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/yield_repeater.cpp
  ${CMAKE_CURRENT_LIST_DIR}/task.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sleep_wake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pri_ctl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lock_monitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sys_param.cpp
  ${CMAKE_CURRENT_LIST_DIR}/task_init.cpp
)
