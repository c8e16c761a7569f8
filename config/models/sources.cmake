# Where speech packages, whisper models and the translation pack are downloaded
# from. Each address in the package catalogue is one of these bases followed by
# the file's path; the translation pack's default mirror is the download server's
# /downloads/models/translation, and its files on the model hub lie below the hub
# host, the converted models in the accounts named here.
set(PARLEVO_MODEL_DOWNLOAD_SERVER "https://download.parlevo.example"
    CACHE STRING "Base address of the download server (models, speech packages, translation pack mirror)")
set(PARLEVO_MODEL_HUB_HOST "https://huggingface.co"
    CACHE STRING "Base address of the model hub")
set(PARLEVO_MODEL_HUB "${PARLEVO_MODEL_HUB_HOST}/parlevo-models"
    CACHE STRING "Base address of the model hub account that holds the hub-hosted speech packages")
set(PARLEVO_TRANSLATION_HUB_ACCOUNT "parlevo"
    CACHE STRING "Model hub account that holds the converted translation model nllb-200-distilled-600M-ct2-int8")
set(PARLEVO_TRANSLATION_ONNX_HUB_ACCOUNT "Xenova"
    CACHE STRING "Model hub account that holds the ONNX export of nllb-200-distilled-600M (8-bit weights)")
set(PARLEVO_MODEL_RELEASE_ARCHIVES "https://github.com"
    CACHE STRING "Base address of the host of the speech package release archives")
foreach(base PARLEVO_MODEL_DOWNLOAD_SERVER PARLEVO_MODEL_HUB_HOST PARLEVO_MODEL_HUB PARLEVO_MODEL_RELEASE_ARCHIVES)
  if(NOT ${base} MATCHES "^https://")
    message(FATAL_ERROR "${base} must be an https address")
  endif()
endforeach()
if(NOT PARLEVO_TRANSLATION_HUB_ACCOUNT MATCHES "^[A-Za-z0-9][A-Za-z0-9._-]*$")
  message(FATAL_ERROR "PARLEVO_TRANSLATION_HUB_ACCOUNT must be one account name")
endif()
if(NOT PARLEVO_TRANSLATION_ONNX_HUB_ACCOUNT MATCHES "^[A-Za-z0-9][A-Za-z0-9._-]*$")
  message(FATAL_ERROR "PARLEVO_TRANSLATION_ONNX_HUB_ACCOUNT must be one account name")
endif()
