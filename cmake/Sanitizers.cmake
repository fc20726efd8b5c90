# BEATWIRE_SANITIZER builds every target of this tree under a sanitizer, for
# the test script's second and third builds: "address" (AddressSanitizer with
# UndefinedBehaviorSanitizer, every finding fatal) or "thread".
set(BEATWIRE_SANITIZER "" CACHE STRING "Sanitizer for the whole build: address, thread or empty")

if(BEATWIRE_SANITIZER STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(BEATWIRE_SANITIZER STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT BEATWIRE_SANITIZER STREQUAL "")
    message(FATAL_ERROR "BEATWIRE_SANITIZER is \"${BEATWIRE_SANITIZER}\"; use address, thread or leave it empty")
endif()
