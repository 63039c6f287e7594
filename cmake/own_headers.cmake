# pos_own_headers(TARGET [FOLDER]): gives the library TARGET an include root that holds
# only its own headers, under the name the code includes them by ("common/result.hpp"):
# a folder of the build tree, include/TARGET, with one link in it, named like FOLDER (the
# current source folder when left out) and pointing at it. A file that includes another
# library's header then compiles only when it links that library, which brings that
# library's root with it. The root is PUBLIC: every library's headers are included by
# those that link it. An include root of the whole source tree that the library's own
# CMakeLists.txt still names is taken off.
function(pos_own_headers target)
  if(ARGC GREATER 1)
    get_filename_component(folder ${ARGV1} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
  else()
    set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  get_filename_component(name ${folder} NAME)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${root})
  # Made again at each configure (a link in place is replaced), so that a moved source
  # tree is followed.
  file(CREATE_LINK ${folder} ${root}/${name} SYMBOLIC)
  foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
    get_target_property(roots ${target} ${property})
    if(roots)
      list(REMOVE_ITEM roots ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
      set_property(TARGET ${target} PROPERTY ${property} ${roots})
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
