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
target_link_libraries(corvane PRIVATE corvane_resources)
corvane_resource_table(hollin_resources ${CMAKE_SOURCE_DIR}/resources/hollin)
target_link_libraries(hollin PRIVATE hollin_resources)
# The packer stage of Hollin (cmake/Payload.cmake) holds the same resources but no payload.
corvane_resource_table(hollin_resources_packer ${CMAKE_SOURCE_DIR}/resources/hollin)
