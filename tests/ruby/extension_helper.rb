# frozen_string_literal: true
#
# What each Ruby test of the extension starts with: a temporary folder of its
# own (for the settings store and the temporary files), CandelorixExtension.so
# loaded with `require` as the host loads it, and its exports as the host
# script declares them (Fiddle calls them without the interpreter lock, as it
# does by default).

require 'fiddle'
require 'fiddle/import'
require 'fileutils'
require 'minitest/autorun'
require 'tmpdir'

TMP = Dir.mktmpdir('cx_ruby_ext_')
ENV['CANDELORIX_CONFIG_DIR'] = TMP
ENV['TMPDIR'] = TMP
Minitest.after_run { FileUtils.rm_rf(TMP) }

LIBRARY = ENV.fetch('CANDELORIX_EXTENSION')
require LIBRARY

module Exports
  extend Fiddle::Importer
  dlload LIBRARY
  extern 'void GiveSketchupWindowHandle(char*, char*, char*)'
  extern 'void ExportCandelorixModel(char*, char*, char*, char*, void*)'
  extern 'void RunCandelorix(char*)'
  extern 'void SetStatus(char*)'
  extern 'void ShowStatus()'
  extern 'void HideStatus()'
  extern 'void ShowCloudMat()'
  extern 'void SetFilename(char*)'
end
