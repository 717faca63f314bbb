# The text recognition of invoice documents (PimoMac/invoices/
# InvoiceRecognitionEngine.h): tesseract and leptonica, which decodes the
# images, and poppler-cpp for the PDFs. Only the application's recognition
# library links them; the core keeps its own poppler-cpp (poppler.cmake).
if(PIMO_BUILD_APP)
  pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
  pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
endif()
