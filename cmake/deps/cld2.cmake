# The language a message is written in (PimoMac/intelligence/
# LanguageRecognizer.h): CLD2, Debian's libcld2-dev, which ships neither a
# pkg-config file nor a CMake package.
if(PIMO_BUILD_APP)
  find_path(CLD2_INCLUDE_DIR cld2/public/compact_lang_det.h REQUIRED)
  find_library(CLD2_LIBRARY cld2 REQUIRED)
  add_library(pimo_cld2 INTERFACE IMPORTED)
  target_include_directories(pimo_cld2 SYSTEM INTERFACE ${CLD2_INCLUDE_DIR})
  target_link_libraries(pimo_cld2 INTERFACE ${CLD2_LIBRARY})
endif()
