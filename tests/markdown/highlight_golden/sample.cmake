cmake_minimum_required(VERSION 3.25)
project(demo LANGUAGES CXX)
# a comment
set(SOURCES main.cpp "other file.cpp")
if(NOT DEFINED ENV{HOME} AND WIN32)
  message(FATAL_ERROR "no home: ${CMAKE_SOURCE_DIR}")
endif()
add_executable(demo ${SOURCES})
