# Compiled settings of the product, read through one configuration object in the code.
set(KESTRO_MODEL_BASE_URL "https://models.kestro.app" CACHE STRING "Base address of the model server")
set(KESTRO_CATALOGUE_URL "https://models.kestro.app/models/v1/models.json" CACHE STRING "Address of the model catalogue")
