# The UDF image builder.
# (One list for the programs' build and the fuzz build.)
set(velmora_udf_sources
    image_output.cpp
    udf_descriptors.cpp
    udf_files.cpp
    udf_image.cpp
    udf_layout.cpp
    volume_label.cpp)
list(TRANSFORM velmora_udf_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
