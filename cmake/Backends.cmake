# The backend modules of this build (see cmake/BackendModules.cmake). Each names its sources first, so
# that the core's glob leaves them out, then its target with the libraries only it links.
