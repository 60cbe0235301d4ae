# Disc burning.
# (One list for the programs' build and the fuzz build.)
set(velmora_burn_sources
    burn_context.cpp
    burner.cpp
    device_list.cpp
    erase.cpp
    failure_words.cpp
    libburn_drive.cpp
    libburn_track_write.cpp
    media.cpp
    named_event.cpp
    recorder.cpp
    recorder_choice.cpp
    recorder_libburn.cpp
    recorder_simulated.cpp
    write_speed.cpp)
list(TRANSFORM velmora_burn_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
