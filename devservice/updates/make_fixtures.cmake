# Makes the dev service's signed test releases with the minisign tool:
#   cmake -DPAYLOAD=<exe> -DKEY=<secret key> -DOUT=<dir> -P make_fixtures.cmake
# release.bin          the payload (an ELF executable)
# release.bin.minisig  its signature by the test key (prehashed), .legacy.minisig the legacy form
# release.bin.other.minisig  its signature by a key made here (other.key / other.pub)
# notes.txt(.minisig)  a plain text document, validly signed
file(MAKE_DIRECTORY ${OUT})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err INPUT_FILE /dev/null)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}: ${err}")
  endif()
endfunction()

function(sign file key sig)
  run(minisign -S -s ${key} -m ${file} -x ${sig} -t "quorvella test release" ${ARGN})
endfunction()

file(COPY_FILE ${PAYLOAD} ${OUT}/release.bin)
sign(${OUT}/release.bin ${KEY} ${OUT}/release.bin.minisig)
sign(${OUT}/release.bin ${KEY} ${OUT}/release.bin.legacy.minisig -l)

run(minisign -G -W -f -p ${OUT}/other.pub -s ${OUT}/other.key)
sign(${OUT}/release.bin ${OUT}/other.key ${OUT}/release.bin.other.minisig)

file(WRITE ${OUT}/notes.txt "Release notes: this is a text document, not a program.\n")
sign(${OUT}/notes.txt ${KEY} ${OUT}/notes.txt.minisig)
