# The timer wheel, keyed work queues, the main-sequence call queue and the
# wait-for-all sync links.
target_sources(runtime PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tick.cpp
  ${CMAKE_CURRENT_LIST_DIR}/queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/msequence.cpp
  ${CMAKE_CURRENT_LIST_DIR}/waitsync.cpp
)
