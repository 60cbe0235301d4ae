# The text renderer over libass (the module's library; the loader is apart).
set(velmora_textrender_sources libass_renderer.cpp)
list(TRANSFORM velmora_textrender_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
