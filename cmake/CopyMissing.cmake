# Copies the files of SOURCE into TARGET that TARGET does not hold yet: a user's changed or
# renamed copy is never replaced. Run with cmake -DSOURCE=... -DTARGET=... -P CopyMissing.cmake
file(MAKE_DIRECTORY "${TARGET}")
file(GLOB files "${SOURCE}/*")
foreach(file IN LISTS files)
    get_filename_component(name "${file}" NAME)
    if(NOT EXISTS "${TARGET}/${name}")
        file(COPY "${file}" DESTINATION "${TARGET}")
    endif()
endforeach()
