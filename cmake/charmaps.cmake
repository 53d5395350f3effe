# The equivalence tables are generated from the published character-set
# mappings, kept outside the repository in ../shared/data/charmaps beside
# the checkout. Without them the generator would stop half-way through the
# build; the configure step stops at once instead, naming the folder.
# Relative to this file: the tree may be built as a part of another
# project (the reader's fuzzing build), whose source folder is elsewhere.
get_filename_component(_keldar_checkout "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(KELDAR_CHARMAPS_DIR "${_keldar_checkout}/../shared/data/charmaps"
    CACHE PATH "Folder of the published character-set mappings")

function(keldar_check_charmaps dir)
  set(needed jis/JIS0208.TXT)
  foreach(part 1 2 3 4 5 6 7 8 9 10 11 13 14 15)
    list(APPEND needed iso-8859/8859-${part}.TXT)
  endforeach()
  set(missing "")
  foreach(file ${needed})
    if(NOT EXISTS "${dir}/${file}")
      list(APPEND missing ${file})
    endif()
  endforeach()
  file(GLOB apple_maps "${dir}/apple/*.TXT")
  if(NOT apple_maps)
    list(APPEND missing "apple/*.TXT")
  endif()
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR
      "The folder of the published character-set mappings, ${dir}, does not exist. "
      "The build generates its character tables from it: put the shared data folder beside the "
      "checkout (../shared/data/charmaps) or name another with -DKELDAR_CHARMAPS_DIR=FOLDER.")
  elseif(missing)
    list(JOIN missing ", " missing_text)
    message(FATAL_ERROR
      "The folder of the published character-set mappings, ${dir}, lacks ${missing_text}. "
      "The build generates its character tables from them: restore the shared data folder beside "
      "the checkout (../shared/data/charmaps) or name another with -DKELDAR_CHARMAPS_DIR=FOLDER.")
  endif()
endfunction()

keldar_check_charmaps("${KELDAR_CHARMAPS_DIR}")
