#!/usr/bin/env ruby
# frozen_string_literal: true
#
# Exports a host model described by a JSON file (see extension/README.md)
# through the host extension, the way the host application's script does it,
# without anyone at the screen:
#
#   export_model.rb MODEL.json OUT.cmz [--start RENDERER]
#
# It loads CandelorixExtension.so, plays the host script's part (the module
# CandelorixV4 with the methods the extension calls back) and calls the
# extension's exported functions in their order. The save dialog is answered
# with OUT.cmz. With --start the renderer is started on the written file
# (RENDERER: a path, relative to the current folder, or a program on PATH).
# Exits 0 when the model file and its textures folder were written, else 1
# with the reason.
#
# The extension is looked for in $CANDELORIX_EXTENSION, then in the build
# folders of the source tree.

require 'fileutils'
require 'fiddle'
require 'fiddle/import'

def usage
  warn 'usage: export_model.rb MODEL.json OUT.cmz [--start RENDERER]'
  exit 2
end

args = ARGV.dup
renderer = nil
if (i = args.index('--start'))
  renderer = args[i + 1] or usage
  args.slice!(i, 2)
end
usage unless args.size == 2

# The extension starts the renderer in the model's folder, and a start that
# fails goes unreported: the program is found here, or the export does not
# begin.
def resolve_renderer(name)
  candidates = if name.include?('/')
                 [File.expand_path(name)]
               else
                 ENV.fetch('PATH', '').split(File::PATH_SEPARATOR).reject(&:empty?)
                    .map { |d| File.expand_path(name, d) }
               end
  found = candidates.find { |f| File.file?(f) && File.executable?(f) }
  return found if found

  where = name.include?('/') ? candidates.first : "any folder of PATH"
  warn "export_model.rb: --start #{name}: no executable program at #{where}"
  exit 1
end

renderer = resolve_renderer(renderer) if renderer
model_json, out_file = args
out_file = File.expand_path(out_file)
FileUtils.mkdir_p(File.dirname(out_file))

root = File.expand_path('../..', __dir__)
library = ENV['CANDELORIX_EXTENSION'] ||
          %w[build build-release].map { |b| File.join(root, b, 'extension', 'CandelorixExtension.so') }
                                 .find { |f| File.exist?(f) }
unless library && File.exist?(library)
  warn 'export_model.rb: CandelorixExtension.so not found (`make tools` builds it; or set CANDELORIX_EXTENSION)'
  exit 1
end

# Nobody is at the screen: the extension's windows need no display.
ENV['QT_QPA_PLATFORM'] ||= 'offscreen' unless ENV['DISPLAY'] || ENV['WAYLAND_DISPLAY']

require library

# The extension's exported functions, as the host script declares them.
module CandelorixExports
  extend Fiddle::Importer
  dlload $LOADED_FEATURES.find { |f| f.end_with?('CandelorixExtension.so') }
  extern 'void GiveSketchupWindowHandle(char*, char*, char*)'
  extern 'void ExportCandelorixModel(char*, char*, char*, char*, void*)'
  extern 'void RunCandelorix(char*)'
  extern 'void SetStatus(char*)'
end

# The host script's part: the extension calls these while it exports.
module CandelorixV4
  class << self
    attr_accessor :application, :model, :out_file, :renderer, :started

    def exportCandelorix
      info = CandelorixHost.model_info(application)
      camera = info['camera'].pack('f7')
      CandelorixExports.ExportCandelorixModel(application.to_s, info['faces'].to_s, out_file,
                                              info['path'], Fiddle::Pointer[camera])
    end

    def startCandelorix(path)
      self.started = path
      CandelorixExports.RunCandelorix(renderer) if renderer
    end

    def cleanCandelorix; end

    def useMaterial(_path); end
  end
end

begin
  handle = CandelorixHost.load_model(File.expand_path(model_json))
rescue RuntimeError => e
  warn "export_model.rb: #{e.message}"
  exit 1
end

CandelorixHost.quiet = true
CandelorixHost.save_answer = out_file
CandelorixV4.application = handle
CandelorixV4.out_file = out_file
CandelorixV4.renderer = renderer

CandelorixExports.GiveSketchupWindowHandle(handle.to_s, '0', '')

messages = CandelorixHost.messages
if CandelorixV4.started.nil? || !messages.empty?
  reason = messages.empty? ? 'the export did not finish' : messages.join("\n")
  warn "export_model.rb: #{reason}"
  exit 1
end
puts out_file
exit 0
