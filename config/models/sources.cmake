# Where speech packages and whisper models are downloaded from. Each address in
# the package catalogue is one of these bases followed by the file's path.
set(PARLEVO_MODEL_DOWNLOAD_SERVER "https://download.parlevo.example"
    CACHE STRING "Base address of the download server (models, speech packages)")
set(PARLEVO_MODEL_HUB "https://huggingface.co/parlevo-models"
    CACHE STRING "Base address of the model hub account that holds the hub-hosted speech packages")
set(PARLEVO_MODEL_RELEASE_ARCHIVES "https://github.com"
    CACHE STRING "Base address of the host of the speech package release archives")
foreach(base PARLEVO_MODEL_DOWNLOAD_SERVER PARLEVO_MODEL_HUB PARLEVO_MODEL_RELEASE_ARCHIVES)
  if(NOT ${base} MATCHES "^https://")
    message(FATAL_ERROR "${base} must be an https address")
  endif()
endforeach()
