# exports_check.cmake - the shared library exports exactly the C API: each
# function visa.h declares, and viGetDefaultRM (visa.h's macro for
# viOpenDefaultRM, also a real function for programs that look the name
# up). Any other exported name fails, and so does a declared function the
# library lacks, and a header that no longer declares the standard's 106.
#   cmake -DLIBRARY= -DHEADER= -DNM= -P exports_check.cmake
file(READ ${HEADER} header)
string(REGEX MATCHALL "\n(ViStatus|void) _VI_FUNCC? vi[A-Za-z0-9]+\\(" decls "${header}")
set(declared)
foreach(d IN LISTS decls)
  string(REGEX REPLACE ".* (vi[A-Za-z0-9]+)\\($" "\\1" name "${d}")
  list(APPEND declared ${name})
endforeach()
list(LENGTH declared count)
if(NOT count EQUAL 106)
  message(FATAL_ERROR "visa.h declares ${count} functions, not the C API's 106")
endif()
string(REGEX MATCHALL "\n#define vi[A-Za-z0-9]+\\(" macros "${header}")
foreach(m IN LISTS macros)
  string(REGEX REPLACE ".*#define (vi[A-Za-z0-9]+)\\($" "\\1" name "${m}")
  list(APPEND declared ${name})
endforeach()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm -D --defined-only ${LIBRARY} failed: ${err}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(exported)
foreach(l IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${l}")
  list(APPEND exported ${name})
endforeach()

set(extra ${exported})
list(REMOVE_ITEM extra ${declared})
set(missing ${declared})
list(REMOVE_ITEM missing ${exported})
if(extra OR missing)
  message(FATAL_ERROR "exported but not the C API's: ${extra}\n"
                      "declared in visa.h but not exported: ${missing}")
endif()
list(LENGTH exported n)
message(STATUS "${n} names exported, all of the C API")
