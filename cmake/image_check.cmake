# The check of the package's firmware image at build time: the program
# qsa_image_check, built from the same walk and decoder as the programming
# (ops/srec.cpp) and the loader's check (package/image_check.cpp), runs on
# the image before it is built in. A refused image stops the build with the
# file, the line and the reason.
#
# qsa_add_image_checker(ROOT)    the program, from the sources under ROOT
#                                (tools/image_check/ builds it alone, for
#                                cross builds that need it native)
# qsa_check_package_image(TARGET IMAGE)
#                                TARGET is built only after IMAGE passed;
#                                needs QSA_IMAGE_CHECK_COMMAND (the program)
#                                and QSA_IMAGE_CHECK_DEPENDS

function(qsa_add_image_checker root)
  add_executable(qsa_image_check
    "${root}/ops/srec.cpp"
    "${root}/package/image_version.cpp"
    "${root}/package/image_check.cpp"
    "${root}/tools/image_check.cpp")
  target_include_directories(qsa_image_check PRIVATE "${root}")
  set_target_properties(qsa_image_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
endfunction()

function(qsa_check_package_image target image)
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.image-checked")
  # Leak checking is of no use to a check that runs for milliseconds and
  # cannot work where the build runs without ptrace.
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0
            ${QSA_IMAGE_CHECK_COMMAND} --version "${QSA_PACKAGE_VERSION}" "${image}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS "${image}" "${QSA_GENERATED_DIR}/package/package_version.h" ${QSA_IMAGE_CHECK_DEPENDS}
    COMMENT "Checking the firmware image ${image}"
    VERBATIM)
  add_custom_target(${target}_image_check DEPENDS "${stamp}")
  add_dependencies(${target} ${target}_image_check)
endfunction()
