# The MP4 reader over libavformat (without the module's entry point and the
# loader). (One list for the programs' build and the fuzz build.)
set(velmora_mp4_sources ffmpeg_mp4_source.cpp)
list(TRANSFORM velmora_mp4_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
