# frozen_string_literal: true
#
# The extension's online material browser as the host script sees it: the
# library loaded by Ruby, a web server on 127.0.0.1 playing the material
# library, and a module CandelorixV4 playing the host script, which records
# the texture paths the browser hands to its useMaterial.

require 'socket'
require 'uri'
require 'zlib'
require_relative 'extension_helper'

# The host script.
module CandelorixV4
  class << self
    attr_accessor :calls

    def useMaterial(path)
      calls << [:use, path]
    end
  end
end

# The material library: answers GET requests from a table of paths (as the
# server decodes them) and logs the paths as they were sent.
class LibraryServer
  attr_reader :requests

  def initialize
    @server = TCPServer.new('127.0.0.1', 0)
    @routes = {}
    @requests = []
    @thread = Thread.new { loop { serve(@server.accept) } }
  end

  def root
    "http://127.0.0.1:#{@server.addr[1]}"
  end

  def set(path, body, status = 200)
    @routes[path] = [status, body.b]
  end

  private

  def serve(client)
    target = client.gets.to_s.split[1].to_s
    while (line = client.gets) && line != "\r\n"; end
    @requests << target
    status, body = @routes.fetch(URI::DEFAULT_PARSER.unescape(target), [404, 'none'])
    client.write("HTTP/1.1 #{status} #{status == 200 ? 'OK' : 'Not Found'}\r\n" \
                 "Content-Length: #{body.bytesize}\r\nConnection: close\r\n\r\n")
    client.write(body)
  rescue IOError, SystemCallError
    nil
  ensure
    client&.close
  end
end

# A zip archive with one stored entry.
def zip(name, data)
  data = data.b
  crc = Zlib.crc32(data)
  local = [0x04034b50, 20, 0, 0, 0, 0, crc, data.bytesize, data.bytesize, name.bytesize, 0].pack('VvvvvvVVVvv') +
          name.b + data
  central = [0x02014b50, 20, 20, 0, 0, 0, 0, crc, data.bytesize, data.bytesize, name.bytesize, 0, 0, 0, 0, 0,
             0].pack('VvvvvvvVVVvvvvvVV') + name.b
  local + central + [0x06054b50, 0, 0, 1, 1, central.bytesize, local.bytesize, 0].pack('VvvvvVVv')
end

SERVER = LibraryServer.new
CandelorixHost.material_server = SERVER.root
CandelorixHost.quiet = true

class CloudMaterialTest < Minitest::Test
  JPEG = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00#{'picture' * 40}\xFF\xD9".b

  def setup
    CandelorixV4.calls = []
    SERVER.set('/Materials/toc.toc', "/Wood\r\n./Oak\r\nDark Oak\r\n../Pine\r\nPine1\r\n/Metal\r\nSteel\r\n")
    SERVER.set('/Materials/Wood/Oak/Dark Oak.jpg', JPEG)
    SERVER.set('/Materials/Wood/Oak/Dark Oak_author.txt', "Jo\r\n")
    material("# Standard material\r\nTexture = ..\\..\\bricks.jpg\r\nTexture Data = #{[JPEG].pack('m0')}\r\n")
    open_browser
  end

  def teardown
    CandelorixHost.browser_close
    assert CandelorixHost.browser_wait(10)
  end

  def material(text, name: 'Wood/Oak/Dark Oak')
    SERVER.set("/Materials/#{name}.zip", zip('Material.txt', text))
  end

  def open_browser
    Exports.GiveSketchupWindowHandle('', '1', TMP)
    assert CandelorixHost.browser_wait(10), 'the index never came'
  end

  def use(path)
    assert CandelorixHost.browser_choose(path), "no node #{path}"
    assert CandelorixHost.browser_wait(10)
    assert CandelorixHost.browser_use, 'the button is disabled'
    assert CandelorixHost.browser_wait(10), 'the download never ended'
  end

  def test_the_texture_goes_to_use_material
    assert_equal 'Candelorix Cloud Materials', CandelorixHost.browser_caption
    use('Wood/Oak/Dark Oak')
    assert_equal 1, CandelorixV4.calls.size
    kind, path = CandelorixV4.calls.first
    assert_equal :use, kind
    # the name from the archive, reduced to a file name, its extension made .png,
    # in a folder of its own under the temporary folder
    assert_equal 'bricks.png', File.basename(path)
    assert path.start_with?(File.realpath(TMP) + '/') || path.start_with?(TMP + '/'), path
    assert_equal JPEG, File.binread(path)
    assert_equal 0o700, File.stat(File.dirname(path)).mode & 0o777
    assert_includes SERVER.requests, '/Materials/Wood/Oak/Dark%20Oak.zip'

    # the same material again is a new file, the first one stays
    use('Wood/Oak/Dark Oak')
    assert_equal 2, CandelorixV4.calls.size
    refute_equal path, CandelorixV4.calls.last[1]
    assert File.exist?(path)
  end

  def test_a_name_with_quotes_and_interpolation_arrives_as_it_is
    name = 'a"b#{`false`}.jpg'
    material("Texture = #{name}\r\nTexture Data = #{[JPEG].pack('m0')}\r\n")
    use('Wood/Oak/Dark Oak')
    assert_equal 'a"b#{`false`}.png', File.basename(CandelorixV4.calls.first[1])
  end

  def test_materials_without_texture_or_archive_call_nothing
    material("# Standard material\r\nColor = r:1 g:0 b:0\r\n")
    use('Wood/Oak/Dark Oak')
    assert_empty CandelorixV4.calls
    assert_equal 'Candelorix Cloud Materials', CandelorixHost.browser_caption

    use('Wood/Pine/Pine1')  # no archive on the server
    assert_empty CandelorixV4.calls
    assert_equal 'HTTP/1.1 404 Not Found', CandelorixHost.browser_caption
  end

  def test_categories_cannot_be_used
    assert CandelorixHost.browser_choose('Wood/Oak')
    assert CandelorixHost.browser_wait(10)
    refute CandelorixHost.browser_use
  end

  def test_unreadable_index_is_told_in_the_caption
    CandelorixHost.browser_close
    SERVER.set('/Materials/toc.toc', 'gone', 404)
    open_browser
    assert_equal 'HTTP/1.1 404 Not Found', CandelorixHost.browser_caption
    refute CandelorixHost.browser_choose('Wood')
  end

  def test_a_deeply_nested_index_is_refused_every_showing
    # 4 MB of nested categories: once a tree too deep for Ruby's stack
    CandelorixHost.browser_close
    SERVER.set('/Materials/toc.toc', "/a\r\n" + "./a\r\n" * 800_000)
    2.times do
      open_browser
      assert_equal 'The material index nests deeper than 32 levels (line 33)', CandelorixHost.browser_caption
      refute CandelorixHost.browser_choose('a')
      CandelorixHost.browser_close
      assert CandelorixHost.browser_wait(10)
    end
  end

  def test_each_showing_reads_the_index_once
    CandelorixHost.browser_close
    before = SERVER.requests.count('/Materials/toc.toc')
    open_browser
    Exports.ShowCloudMat # already shown: not read again
    assert CandelorixHost.browser_wait(10)
    assert_equal before + 1, SERVER.requests.count('/Materials/toc.toc')
    assert CandelorixHost.browser_choose('Metal/Steel')
    refute CandelorixHost.browser_choose('Metal/Steel/Steel')
  end
end
