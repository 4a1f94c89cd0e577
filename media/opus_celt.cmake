# The CELT layer of Debian's opus source (unpacked by scripts/opus_source.sh),
# built with custom modes and without the run-time checks that abort the
# packaged libopus on some custom frame sizes. Target: vexa_opus_celt.
set(VEXA_OPUS_DIR ${CMAKE_SOURCE_DIR}/third_party/opus)
if(NOT EXISTS ${VEXA_OPUS_DIR}/celt_sources.mk)
  message(STATUS "opus source missing: running scripts/opus_source.sh")
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/opus_source.sh
                  RESULT_VARIABLE opus_source_result)
endif()
if(NOT EXISTS ${VEXA_OPUS_DIR}/celt_sources.mk)
  message(FATAL_ERROR "third_party/opus is missing: run scripts/deps.sh")
endif()

file(READ ${VEXA_OPUS_DIR}/celt_sources.mk celt_mk)
string(REGEX MATCH "CELT_SOURCES = ([^\n]*\\\\\n)*[^\n]*" celt_list "${celt_mk}")
string(REGEX REPLACE "CELT_SOURCES =|\\\\|\n" " " celt_list "${celt_list}")
separate_arguments(celt_list)
list(TRANSFORM celt_list PREPEND ${VEXA_OPUS_DIR}/)

add_library(vexa_opus_celt STATIC ${celt_list})
target_include_directories(vexa_opus_celt SYSTEM PUBLIC ${VEXA_OPUS_DIR}/include)
target_include_directories(vexa_opus_celt PRIVATE ${VEXA_OPUS_DIR}/celt)
target_compile_definitions(vexa_opus_celt PRIVATE
  OPUS_BUILD CUSTOM_MODES VAR_ARRAYS HAVE_LRINT HAVE_LRINTF)
# opus shifts negative values on purpose: keep the undefined-behaviour
# checks to our own code (address and thread checks still apply).
target_compile_options(vexa_opus_celt PRIVATE -w -O2)
if(SANITIZE MATCHES "undefined")
  target_compile_options(vexa_opus_celt PRIVATE -fno-sanitize=undefined)
endif()
target_link_libraries(vexa_opus_celt PUBLIC m)
