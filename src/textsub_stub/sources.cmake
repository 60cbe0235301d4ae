# STAND-IN for the text subtitle readers (see core_half.h).
set(velmora_textsub_stub_sources core_half_stub.cpp)
list(TRANSFORM velmora_textsub_stub_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
