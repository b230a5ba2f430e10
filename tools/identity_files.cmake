# What the build identity hashes: exactly what shapes a saved warm state, so that a change anywhere else
# (messages, options, the archive layout, files on disk) keeps the installed states and the users' caches.
# A warm state is a fresh Engine(level) that has coded the training text, written and read back by the
# state writer and reader. So the identity covers, and nothing more:
# - primitives/ and models/, whole: they hold nothing but the engine's modelling, so a new file there is
#   in at once;
# - from coding/, the engine and what the warm-up drives it with: engine.hpp, the predictor, the coder
#   (its byte permutation decides which bits the models see), the entry stream the coder's source
#   includes, and the state writer and reader (the file's fields and their order);
# - from base/, what those use: the counted arrays and the tally (memory.hpp: table sizes and their order
#   of creation), the byte streams the coder writes to, and the errors they throw;
# - app/warm_up.*: the warm-up itself and the state file's layout;
# - the training text, which the installed states are made from (each state is also keyed by the hash of
#   the text a run reads).
# Left out by name: the rest of app/, the file filters and the block coding of coding/, the rest of base/,
# wrt/ and its dictionary (the warm-up codes the training text as it is, never through the word
# transform), and every other folder, archive/ and deflate/ among them. A file that joins the engine
# outside primitives/ and models/ is added here by hand: tools/build_identity.cmake stops the build when a
# hashed file includes a file of the tree that is left out, or a hashed header's source is left out.
set(ZARVO_IDENTITY_FOLDERS primitives models)
set(ZARVO_IDENTITY_NAMES
  app/warm_up.cpp app/warm_up.hpp
  base/byte_stream.cpp base/byte_stream.hpp base/errors.cpp base/errors.hpp base/memory.hpp
  coding/bit_coder.cpp coding/bit_coder.hpp coding/bit_predictor.cpp coding/bit_predictor.hpp
  coding/engine.hpp coding/entry_stream.hpp coding/state_io.cpp coding/state_io.hpp
  data/to_train_models.dic)

# root as an absolute path ending in one slash, so that root followed by a name is a file's path.
macro(zarvo_identity_root var)
  cmake_path(ABSOLUTE_PATH ${var} NORMALIZE)
  if(NOT ${var} MATCHES "/$")
    string(APPEND ${var} "/")
  endif()
endmacro()

# Sets out to the hashed files under root, sorted, as absolute paths. Further arguments go to
# file(GLOB_RECURSE) (CONFIGURE_DEPENDS in a project).
function(zarvo_identity_files root out)
  zarvo_identity_root(root)
  set(files)
  foreach(folder ${ZARVO_IDENTITY_FOLDERS})
    file(GLOB_RECURSE found ${ARGN} ${root}${folder}/*.cpp ${root}${folder}/*.hpp)
    list(APPEND files ${found})
  endforeach()
  foreach(name ${ZARVO_IDENTITY_NAMES})
    if(NOT EXISTS ${root}${name})
      message(FATAL_ERROR "${name}: named by tools/identity_files.cmake but not in the tree")
    endif()
    list(APPEND files ${root}${name})
  endforeach()
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Stops with every hashed file that includes a file of the tree left out of files, and every hashed
# header whose source is left out: code the identity does not see would shape the states.
function(zarvo_check_identity_files root files)
  zarvo_identity_root(root)
  set(faults)
  foreach(f ${files})
    if(NOT f MATCHES "\\.(cpp|hpp)$")
      continue()
    endif()
    file(RELATIVE_PATH name ${root} ${f})
    file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
      if(EXISTS ${root}${included} AND NOT ${root}${included} IN_LIST files)
        list(APPEND faults "${name} includes ${included}, which the build identity leaves out")
      endif()
    endforeach()
    string(REGEX REPLACE "\\.hpp$" ".cpp" source ${f})
    if(NOT source STREQUAL f AND EXISTS ${source} AND NOT source IN_LIST files)
      file(RELATIVE_PATH source_name ${root} ${source})
      list(APPEND faults "${source_name} defines what ${name} declares, but the build identity leaves it out")
    endif()
  endforeach()
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Files that shape the warm states but are not hashed (add them to "
                        "tools/identity_files.cmake):\n  ${text}")
  endif()
endfunction()
