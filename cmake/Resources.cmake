# Data built into the executables. resources/<program>/<TYPE>/<NAME> is one resource: a file as it is,
# a folder as a zip archive of its contents. The packer turns a folder of them into a generated .cpp
# that registers its table before main; the table is an object library linked straight into each
# program, so nothing of it is dropped by the linker.

add_executable(respack ${CMAKE_SOURCE_DIR}/tools/respack.cpp ${CMAKE_SOURCE_DIR}/platform/ZipArchive.cpp)
target_include_directories(respack PRIVATE ${CMAKE_SOURCE_DIR}/platform)
target_link_libraries(respack PRIVATE PkgConfig::MINIZIP ZLIB::ZLIB)

# corvane_resource_table(<target> <folder>): an object library of every resource under <folder>.
function(corvane_resource_table target folder)
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${folder}/*)
    set(output ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
        COMMAND respack ${folder} ${output}
        DEPENDS respack ${inputs}
        COMMENT "Packing resources of ${folder}"
        VERBATIM)
    add_library(${target} OBJECT ${output})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/platform)
endfunction()

corvane_resource_table(corvane_resources ${CMAKE_SOURCE_DIR}/resources/corvane)

# The stroke font "MYFONT" is made at build time from Debian's Hershey data (hershey-fonts-data);
# its acknowledgements ship beside the program in NOTICE.
set(CORVANE_HERSHEY_FONT /usr/share/hershey-fonts/rowmans.jhf CACHE FILEPATH "Hershey Roman simplex font")
if(NOT EXISTS ${CORVANE_HERSHEY_FONT})
    message(FATAL_ERROR "${CORVANE_HERSHEY_FONT} is missing: install hershey-fonts-data")
endif()
add_executable(strokefont ${CMAKE_SOURCE_DIR}/tools/strokefont.cpp)
set(stroke_font_folder ${CMAKE_BINARY_DIR}/generated/fontdata)
set(stroke_font_table ${CMAKE_BINARY_DIR}/generated/corvane_font.cpp)
add_custom_command(OUTPUT ${stroke_font_table}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stroke_font_folder}/MYDATA
    COMMAND strokefont ${CORVANE_HERSHEY_FONT} ${stroke_font_folder}/MYDATA/MYFONT
    COMMAND respack ${stroke_font_folder} ${stroke_font_table}
    DEPENDS strokefont respack ${CORVANE_HERSHEY_FONT}
    COMMENT "Making the stroke font"
    VERBATIM)
target_sources(corvane_resources PRIVATE ${stroke_font_table})
target_link_libraries(corvane PRIVATE corvane_resources)
corvane_resource_table(hollin_resources ${CMAKE_SOURCE_DIR}/resources/hollin)
target_link_libraries(hollin PRIVATE hollin_resources)
